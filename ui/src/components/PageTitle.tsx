export interface PageTitleProps {
  title: string;
  sub: string;
}

export function PageTitle({ title, sub }: PageTitleProps) {
  return (
    <>
      <h1>{title}</h1>
      <p className="sub">{sub}</p>
    </>
  );
}
